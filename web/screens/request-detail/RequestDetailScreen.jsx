import { useCallback, useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { ArrowLeft, RefreshCw } from 'lucide-react';
import { ticket as fetchTicket } from '../../support/supportService.js';
import { PriorityPill, StatusPill } from '../../support/Pills.jsx';
import { failureText, replySender, ticketLabel, ticketReplies } from '../../support/tickets.js';
import { textOf } from '../../ui/replyShape.js';
import { useNewestLoad } from '../../ui/hooks.js';
import { LOOK, plainButton } from '../../support/look.js';

const card = { background: LOOK.card, border: `1px solid ${LOOK.border}`, borderRadius: 12, padding: 24, marginBottom: 16 };
const term = { fontSize: 13, color: LOOK.muted, marginRight: 6 };

function Reply({ reply }) {
  return (
    <div
      data-testid="ticket-reply"
      style={{ background: reply.isInternal ? LOOK.internalBg : LOOK.replyBg, borderRadius: 8, padding: 16, marginBottom: 12 }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 8 }}>
        <strong style={{ fontSize: 14, color: LOOK.heading }}>{replySender(reply)}</strong>
        {reply.isInternal && (
          <span style={{ padding: '1px 8px', borderRadius: 4, fontSize: 11, fontWeight: 600, color: LOOK.internalTag, background: LOOK.internalTagBg }}>
            INTERNAL
          </span>
        )}
        <span style={{ marginLeft: 'auto', fontSize: 12, color: LOOK.muted }}>{new Date(reply.createdAt).toLocaleString()}</span>
      </div>
      <div style={{ fontSize: 14, color: LOOK.text, whiteSpace: 'pre-wrap' }}>{textOf(reply.message)}</div>
    </div>
  );
}

export default function RequestDetailScreen() {
  const { id } = useParams();
  const navigate = useNavigate();
  const [ticket, setTicket] = useState(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const newestLoad = useNewestLoad();

  const load = useCallback(async () => {
    const live = newestLoad();
    if (!id) {
      setError('No ticket ID provided');
      setLoading(false);
      return;
    }
    setLoading(true);
    setError('');
    try {
      const reply = await fetchTicket(id);
      if (live()) setTicket(reply?.data ?? null);
    } catch (failure) {
      if (live()) setError(failureText(failure, 'Failed to load ticket'));
    } finally {
      if (live()) setLoading(false);
    }
  }, [id, newestLoad]);

  useEffect(() => {
    load();
  }, [load]);

  const back = () => navigate('/my-requests');

  if (loading) {
    return <div style={{ maxWidth: 800, margin: '0 auto', padding: 24, color: LOOK.muted }}>Loading ticket...</div>;
  }

  if (error !== '' || !ticket) {
    return (
      <div style={{ maxWidth: 800, margin: '0 auto', padding: 24 }}>
        <p role="alert" style={{ color: LOOK.loadError, fontSize: 14, marginBottom: 12 }}>
          Error: {error !== '' ? error : 'Ticket not found'}
        </p>
        <button type="button" style={plainButton} onClick={back}>
          Back to My Requests
        </button>
      </div>
    );
  }

  const replies = ticketReplies(ticket);
  return (
    <div style={{ maxWidth: 800, margin: '0 auto', padding: 24 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 20, flexWrap: 'wrap' }}>
        <button type="button" style={plainButton} onClick={back}>
          <ArrowLeft size={16} />
          Back
        </button>
        <h1 style={{ fontSize: 24, fontWeight: 600, color: LOOK.heading, margin: 0 }}>{ticketLabel(ticket.ticketNumber)}</h1>
        <StatusPill status={ticket.status} />
        <PriorityPill priority={ticket.priority} />
        <button type="button" style={{ ...plainButton, marginLeft: 'auto' }} onClick={load}>
          <RefreshCw size={16} />
          Refresh
        </button>
      </div>

      <div style={card}>
        <h2 style={{ fontSize: 20, fontWeight: 600, color: LOOK.heading, margin: '0 0 12px' }}>{textOf(ticket.subject)}</h2>
        <p style={{ fontSize: 14, color: LOOK.text, whiteSpace: 'pre-wrap', margin: '0 0 20px' }}>{textOf(ticket.message)}</p>
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 12, fontSize: 14, color: LOOK.text }}>
          <div>
            <span style={term}>Category:</span>
            <span>{textOf(ticket.category)}</span>
          </div>
          <div>
            <span style={term}>Created:</span>
            <span>{new Date(ticket.createdAt).toLocaleString()}</span>
          </div>
          <div>
            <span style={term}>Updated:</span>
            <span>{new Date(ticket.updatedAt).toLocaleString()}</span>
          </div>
          <div>
            <span style={term}>Assigned to:</span>
            <span>{textOf(ticket.assignedTo) || 'Not assigned'}</span>
          </div>
        </div>
      </div>

      <div style={card}>
        <h3 style={{ fontSize: 16, fontWeight: 600, color: LOOK.heading, margin: '0 0 16px' }}>Replies ({replies.length})</h3>
        {replies.length === 0 ? (
          <p style={{ fontSize: 14, color: LOOK.muted, margin: 0 }}>No replies yet.</p>
        ) : (
          replies.map((reply, index) => <Reply key={reply.id ?? index} reply={reply} />)
        )}
      </div>
    </div>
  );
}
