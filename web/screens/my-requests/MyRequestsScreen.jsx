import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { LifeBuoy, RefreshCw } from 'lucide-react';
import { myTickets } from '../../support/supportService.js';
import { PriorityPill, StatusPill } from '../../support/Pills.jsx';
import { failureText, spacedCode, ticketLabel, ticketList } from '../../support/tickets.js';
import { textOf } from '../../ui/replyShape.js';
import { useNewestLoad } from '../../ui/hooks.js';
import { LOOK, plainButton } from '../../support/look.js';

const COLUMNS = ['Ticket', 'Subject', 'Category', 'Priority', 'Status', 'Updated', 'Actions'];
// 12 px at the sides keeps the seven columns inside the page at the default window size.
const cell = { padding: '12px', fontSize: 14, color: LOOK.text, borderTop: `1px solid ${LOOK.border}` };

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
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'center', minHeight: 400, color: LOOK.muted }}>
        Loading your requests...
      </div>
    );
  }

  if (error !== '') {
    return (
      <div style={{ maxWidth: 1200, margin: '0 auto', padding: 24 }}>
        <p role="alert" style={{ color: LOOK.loadError, fontSize: 14, marginBottom: 12 }}>
          Error: {error}
        </p>
        <button type="button" style={plainButton} onClick={load}>
          Retry
        </button>
      </div>
    );
  }

  return (
    <div style={{ maxWidth: 1200, margin: '0 auto', padding: 24 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 24 }}>
        <LifeBuoy size={28} color={LOOK.violet} />
        <h1 style={{ fontSize: 28, fontWeight: 600, color: LOOK.heading, margin: 0 }}>My Requests</h1>
        <span style={{ padding: '4px 12px', borderRadius: 9999, background: LOOK.pillGrey, color: LOOK.muted, fontSize: 12, fontWeight: 500 }}>
          {tickets.length} total
        </span>
        <button type="button" style={{ ...plainButton, marginLeft: 'auto' }} onClick={load}>
          <RefreshCw size={16} />
          Refresh
        </button>
      </div>

      {tickets.length === 0 ? (
        <div style={{ background: LOOK.card, border: `1px solid ${LOOK.border}`, borderRadius: 12, padding: 48, textAlign: 'center' }}>
          <LifeBuoy size={56} color={LOOK.faint} style={{ margin: '0 auto 16px' }} />
          <h2 style={{ fontSize: 18, fontWeight: 600, color: LOOK.heading, margin: '0 0 8px' }}>No requests yet</h2>
          <p style={{ color: LOOK.muted, fontSize: 14, marginBottom: 20 }}>You haven&apos;t submitted any support requests yet.</p>
          <button
            type="button"
            onClick={() => navigate('/support')}
            style={{ ...plainButton, background: LOOK.violet, color: LOOK.onViolet, border: 'none', padding: '10px 20px' }}
          >
            Create Request
          </button>
        </div>
      ) : (
        <div style={{ background: LOOK.card, border: `1px solid ${LOOK.border}`, borderRadius: 12, overflowX: 'auto' }}>
          <table style={{ width: '100%', borderCollapse: 'collapse' }}>
            <thead>
              <tr style={{ background: LOOK.headerBg }}>
                {COLUMNS.map((name) => (
                  <th key={name} style={{ padding: '12px', textAlign: 'left', fontSize: 12, fontWeight: 600, color: LOOK.muted }}>
                    {name}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {tickets.map((t, index) => (
                <tr key={t.id ?? index}>
                  <td style={{ ...cell, fontWeight: 600, whiteSpace: 'nowrap' }}>{ticketLabel(t.ticketNumber)}</td>
                  <td style={cell}>{textOf(t.subject)}</td>
                  <td style={cell}>{spacedCode(textOf(t.category))}</td>
                  <td style={cell}>
                    <PriorityPill priority={t.priority} />
                  </td>
                  <td style={cell}>
                    <StatusPill status={t.status} />
                  </td>
                  <td style={{ ...cell, whiteSpace: 'nowrap' }}>{new Date(t.updatedAt).toLocaleString()}</td>
                  <td style={cell}>
                    <button type="button" style={plainButton} onClick={() => navigate(`/my-requests/${encodeURIComponent(t.id)}`)}>
                      View
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
