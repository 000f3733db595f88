import { useCallback, useEffect, useState } from 'react';
import { useNewestLoad } from '../../ui/hooks.js';
import { AlertCircle, CheckCircle, Download, RefreshCw, Shield, XCircle } from 'lucide-react';
import { fetchConnections } from './connectionsService.js';
import { LOOK, connectionsCsv, csvFileName, failureMessage, statusLook, summary, typeLook } from './dataFlowRules.js';

const STATUS_ICONS = { check: CheckCircle, cross: XCircle, alert: AlertCircle };
const COLUMNS = ['Address', 'Type', 'Status', 'Process', 'PID', 'Timestamp'];
const mono = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace', fontSize: 13 };
const cell = { padding: '12px 16px', fontSize: 14, color: LOOK.text, borderTop: `1px solid ${LOOK.border}` };

function HoverButton({ colours, onClick, children }) {
  const [over, setOver] = useState(false);
  return (
    <button
      type="button"
      onClick={onClick}
      onMouseEnter={() => setOver(true)}
      onMouseLeave={() => setOver(false)}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 8,
        padding: '8px 16px',
        borderRadius: 8,
        border: 'none',
        fontSize: 14,
        fontWeight: 500,
        cursor: 'pointer',
        background: over ? colours.hover : colours.base,
        color: colours.text,
      }}
    >
      {children}
    </button>
  );
}

function SummaryCard({ title, children }) {
  return (
    <div style={{ background: LOOK.card, border: `1px solid ${LOOK.border}`, borderRadius: 12, padding: 20 }}>
      <div style={{ fontSize: 14, color: LOOK.muted, marginBottom: 8 }}>{title}</div>
      <div style={{ fontSize: 28, fontWeight: 700, color: LOOK.heading }}>{children}</div>
    </div>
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
    <div style={{ padding: '24px 32px', maxWidth: 1200, margin: '0 auto' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start', gap: 16, marginBottom: 24 }}>
        <div>
          <h1 style={{ fontSize: 24, fontWeight: 700, color: LOOK.heading, margin: 0 }}>Data Flow Audit</h1>
          <p style={{ color: LOOK.muted, marginTop: 4, fontSize: 14 }}>Real-time network traffic audit for Node.js processes</p>
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <span style={{ fontSize: 13, color: LOOK.muted }}>Last refreshed: {lastRefreshed.toLocaleTimeString()}</span>
          <HoverButton colours={{ base: LOOK.greyButton, hover: LOOK.greyButtonHover, text: LOOK.text }} onClick={load}>
            <RefreshCw size={16} />
            Refresh
          </HoverButton>
          <HoverButton
            colours={{ base: LOOK.violet, hover: LOOK.violetHover, text: LOOK.onViolet }}
            onClick={() => offerDownload(connectionsCsv(rows), csvFileName(new Date()))}
          >
            <Download size={16} />
            Export CSV
          </HoverButton>
        </div>
      </div>

      {error !== '' && (
        <div
          role="alert"
          style={{
            color: LOOK.errorText,
            background: LOOK.errorBg,
            border: `1px solid ${LOOK.errorBorder}`,
            borderRadius: 8,
            padding: '12px 16px',
            marginBottom: 16,
            fontSize: 14,
          }}
        >
          {error}
        </div>
      )}

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 16, marginBottom: 24 }}>
        <SummaryCard title="Total Connections">
          <span data-testid="flow-total">{figures.total}</span>
        </SummaryCard>
        <SummaryCard title="Active Connections">
          <span data-testid="flow-active" style={{ color: LOOK.active }}>
            {figures.active}
          </span>
        </SummaryCard>
        <SummaryCard title="Incoming / Outgoing">
          <span data-testid="flow-directions">
            {figures.incoming} / {figures.outgoing}
          </span>
        </SummaryCard>
      </div>

      <div style={{ background: LOOK.card, border: `1px solid ${LOOK.border}`, borderRadius: 12, overflowX: 'auto' }}>
        <table style={{ width: '100%', borderCollapse: 'collapse' }}>
          <thead>
            <tr style={{ background: LOOK.headerBg }}>
              {COLUMNS.map((name) => (
                <th
                  key={name}
                  style={{ padding: '12px 16px', textAlign: 'left', fontSize: 12, fontWeight: 600, color: LOOK.muted, textTransform: 'uppercase' }}
                >
                  {name}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 ? (
              <tr>
                <td colSpan={COLUMNS.length} style={{ ...cell, padding: 48, textAlign: 'center', color: LOOK.muted }}>
                  <Shield size={40} style={{ margin: '0 auto 12px', color: LOOK.faint, opacity: 0.5 }} />
                  <div style={{ fontSize: 16, fontWeight: 500, color: LOOK.text }}>No connections found</div>
                  <div style={{ marginTop: 4 }}>Click Refresh to scan for active connections</div>
                </td>
              </tr>
            ) : (
              rows.map((row, index) => {
                const look = statusLook(row.status);
                const StatusIcon = STATUS_ICONS[look.icon];
                const type = typeLook(row.type);
                return (
                  <tr key={index}>
                    <td style={{ ...cell, ...mono }}>{row.address}</td>
                    <td style={cell}>
                      <span style={{ padding: '2px 10px', borderRadius: 9999, fontSize: 12, fontWeight: 500, color: type.color, background: type.background }}>
                        {row.type}
                      </span>
                    </td>
                    <td style={cell}>
                      <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, color: look.color }}>
                        <StatusIcon size={16} />
                        {row.status}
                      </span>
                    </td>
                    <td style={cell}>{row.processName || 'Unknown'}</td>
                    <td style={{ ...cell, ...mono }}>{row.pid === 0 ? 'N/A' : row.pid}</td>
                    <td style={cell}>{new Date(row.timestamp).toLocaleString()}</td>
                  </tr>
                );
              })
            )}
          </tbody>
        </table>
      </div>

      <p style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 16, fontSize: 13, color: LOOK.muted }}>
        <Shield size={14} />
        Showing network connections from Node.js processes only. External processes are filtered out.
      </p>
    </div>
  );
}
