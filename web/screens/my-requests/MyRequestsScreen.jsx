import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { LifeBuoy, RefreshCw } from 'lucide-react';
import { myTickets } from '../../support/supportService.js';
import { PriorityPill, StatusPill } from '../../support/Pills.jsx';
import { failureText, spacedCode, ticketLabel, ticketList } from '../../support/tickets.js';
import { textOf } from '../../ui/replyShape.js';
import { useNewestLoad } from '../../ui/hooks.js';
import { Card, FailureBanner, PageHead, Table } from '../../ui/primitives.jsx';
import { PLAIN_BUTTON } from '../../support/look.js';

const COLUMNS = ['Ticket', 'Subject', 'Category', 'Priority', 'Status', 'Updated', 'Actions'];
// 12 px at the sides of each cell (the shared card table has 16) keeps the seven columns inside
// the page at the default window size.
const NARROW_CELLS = '[&_th]:!px-3 [&_td]:!px-3';

export default function MyRequestsScreen() {
  const navigate = useNavigate();
  const [tickets, setTickets] = useState([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const newestLoad = useNewestLoad();

  const load = useCallback(async () => {
    const live = newestLoad();
    setLoading(true);
    setError('');
    try {
      const reply = await myTickets();
      if (live()) setTickets(ticketList(reply));
    } catch (failure) {
      if (live()) setError(failureText(failure, 'Failed to load your requests'));
    } finally {
      if (live()) setLoading(false);
    }
  }, [newestLoad]);

  useEffect(() => {
    load();
  }, [load]);

  if (loading) {
    return (
      <div className="flex items-center justify-center min-h-[400px] text-text-muted">
        Loading your requests...
      </div>
    );
  }

  if (error !== '') {
    return (
      <div className="max-w-[1200px] mx-auto p-6">
        <FailureBanner message={`Error: ${error}`} onRetry={load} />
      </div>
    );
  }

  return (
    <div className="max-w-[1200px] mx-auto p-6">
      <PageHead
        title="My Requests"
        className="mb-6"
        icon={<LifeBuoy size={28} className="text-accent" />}
        badge={<span className="py-1 px-3 rounded-full bg-bg-subtle text-text-muted text-label-sm font-medium">{tickets.length} total</span>}
        actions={
          <button type="button" className={PLAIN_BUTTON} onClick={load}>
            <RefreshCw size={16} />
            Refresh
          </button>
        }
      />

      {tickets.length === 0 ? (
        <Card tone="tile" className="p-12 text-center">
          <LifeBuoy size={56} className="text-text-dim mx-auto mb-4" />
          <h2 className="text-section-heading font-semibold text-text-strong mb-2">No requests yet</h2>
          <p className="text-text-muted text-body mb-5">You haven&apos;t submitted any support requests yet.</p>
          <button
            type="button"
            onClick={() => navigate('/support')}
            className="inline-flex items-center gap-gap-xs py-2.5 px-5 rounded-button border-0 bg-accent text-text-on-accent text-body cursor-pointer"
          >
            Create Request
          </button>
        </Card>
      ) : (
        <Card tone="tile" className="overflow-x-auto">
          <Table tone="card" className={NARROW_CELLS}>
            <thead>
              <tr>
                {COLUMNS.map((name) => (
                  <th key={name}>{name}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {tickets.map((t, index) => (
                <tr key={t.id ?? index}>
                  <td className="font-semibold whitespace-nowrap">{ticketLabel(t.ticketNumber)}</td>
                  <td>{textOf(t.subject)}</td>
                  <td>{spacedCode(textOf(t.category))}</td>
                  <td>
                    <PriorityPill priority={t.priority} />
                  </td>
                  <td>
                    <StatusPill status={t.status} />
                  </td>
                  <td className="whitespace-nowrap">{new Date(t.updatedAt).toLocaleString()}</td>
                  <td>
                    <button type="button" className={PLAIN_BUTTON} onClick={() => navigate(`/my-requests/${encodeURIComponent(t.id)}`)}>
                      View
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </Table>
        </Card>
      )}
    </div>
  );
}
