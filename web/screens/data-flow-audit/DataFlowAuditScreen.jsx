import { useCallback, useEffect, useState } from 'react';
import { useNewestLoad } from '../../ui/hooks.js';
import { Card, EmptyState, FailureBanner, PageHead, Table } from '../../ui/primitives.jsx';
import { AlertCircle, CheckCircle, Download, RefreshCw, Shield, XCircle } from 'lucide-react';
import { fetchConnections } from './connectionsService.js';
import { connectionsCsv, csvFileName, failureMessage, statusLook, summary, typeLook } from './dataFlowRules.js';

const STATUS_ICONS = { check: CheckCircle, cross: XCircle, alert: AlertCircle };
const COLUMNS = ['Address', 'Type', 'Status', 'Process', 'PID', 'Timestamp'];
// The address and process id cells: monospace, a size below the other cells' (so `!`, over the table's).
const MONO = '[font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace] !text-label';
const BUTTON = 'inline-flex items-center gap-2 py-2 px-4 rounded-button border-0 text-body font-medium cursor-pointer';

function SummaryCard({ title, children }) {
  return (
    <Card tone="tile" className="p-card-padding">
      <div className="text-body text-text-muted mb-2">{title}</div>
      <div className="text-page-title font-bold text-text-strong">{children}</div>
    </Card>
  );
}

function offerDownload(text, name) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

export default function DataFlowAuditScreen() {
  const [rows, setRows] = useState([]);
  const [lastRefreshed, setLastRefreshed] = useState(() => new Date());
  const [error, setError] = useState('');
  const newestLoad = useNewestLoad();

  // Refresh stays enabled, so loads may overlap: the newest one's answer counts.
  const load = useCallback(async () => {
    const live = newestLoad();
    try {
      const next = await fetchConnections();
      if (!live()) return;
      setRows(next);
      setLastRefreshed(new Date());
      setError('');
    } catch (failure) {
      if (!live()) return;
      // The failure is shown as it is: no rows stand in for the ones that could not be read.
      setRows([]);
      setError(failureMessage(failure));
    }
  }, [newestLoad]);

  useEffect(() => {
    load();
  }, [load]);

  const figures = summary(rows);
  return (
    <div className="py-6 px-8 max-w-[1200px] mx-auto">
      <div className="flex justify-between items-start gap-4 mb-6">
        <PageHead title="Data Flow Audit" subtitle="Real-time network traffic audit for Node.js processes" size="md" bold tight subtitleClassName="text-body" />
        <div className="flex items-center gap-3">
          <span className="text-label text-text-muted">Last refreshed: {lastRefreshed.toLocaleTimeString()}</span>
          <button type="button" className={`${BUTTON} bg-bg-subtle hover:bg-border text-text-normal`} onClick={load}>
            <RefreshCw size={16} />
            Refresh
          </button>
          <button
            type="button"
            className={`${BUTTON} bg-accent hover:bg-accent-hover text-text-on-accent`}
            onClick={() => offerDownload(connectionsCsv(rows), csvFileName(new Date()))}
          >
            <Download size={16} />
            Export CSV
          </button>
        </div>
      </div>

      {error !== '' && (
        <FailureBanner message={error} className="py-3 px-4 mb-4 text-body" />
      )}

      <div className="grid grid-cols-3 gap-4 mb-6">
        <SummaryCard title="Total Connections">
          <span data-testid="flow-total">{figures.total}</span>
        </SummaryCard>
        <SummaryCard title="Active Connections">
          <span data-testid="flow-active" className="text-success-bright">
            {figures.active}
          </span>
        </SummaryCard>
        <SummaryCard title="Incoming / Outgoing">
          <span data-testid="flow-directions">
            {figures.incoming} / {figures.outgoing}
          </span>
        </SummaryCard>
      </div>

      <Card tone="tile" className="overflow-x-auto">
        <Table tone="card" caps>
          <thead>
            <tr>
              {COLUMNS.map((name) => (
                <th key={name}>{name}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 ? (
              <tr>
                <td colSpan={COLUMNS.length} className="!p-0">
                  <EmptyState tone="plain" icon={<Shield size={40} className="text-text-dim opacity-50" />} title="No connections found">
                    Click Refresh to scan for active connections
                  </EmptyState>
                </td>
              </tr>
            ) : (
              rows.map((row, index) => {
                const look = statusLook(row.status);
                const StatusIcon = STATUS_ICONS[look.icon];
                const type = typeLook(row.type);
                return (
                  <tr key={index}>
                    <td className={MONO}>{row.address}</td>
                    <td>
                      <span className="py-0.5 px-2.5 rounded-full text-label-sm font-medium" style={{ color: type.color, background: type.background }}>
                        {row.type}
                      </span>
                    </td>
                    <td>
                      <span className="inline-flex items-center gap-1.5" style={{ color: look.color }}>
                        <StatusIcon size={16} />
                        {row.status}
                      </span>
                    </td>
                    <td>{row.processName || 'Unknown'}</td>
                    <td className={MONO}>{row.pid === 0 ? 'N/A' : row.pid}</td>
                    <td>{new Date(row.timestamp).toLocaleString()}</td>
                  </tr>
                );
              })
            )}
          </tbody>
        </Table>
      </Card>

      <p className="flex items-center gap-2 mt-4 text-label text-text-muted">
        <Shield size={14} />
        Showing network connections from Node.js processes only. External processes are filtered out.
      </p>
    </div>
  );
}
