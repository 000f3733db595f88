import { useCallback, useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { ArrowLeft, RefreshCw } from 'lucide-react';
import { ticket as fetchTicket } from '../../support/supportService.js';
import { PriorityPill, StatusPill } from '../../support/Pills.jsx';
import { failureText, replySender, ticketLabel, ticketReplies } from '../../support/tickets.js';
import { textOf } from '../../ui/replyShape.js';
import { useNewestLoad } from '../../ui/hooks.js';
import { Card, FailureBanner, PageHead } from '../../ui/primitives.jsx';
import { PLAIN_BUTTON } from '../../support/look.js';

const PAGE = 'max-w-[800px] mx-auto p-6';
const TERM = 'text-label text-text-muted mr-gap-xs';

function Reply({ reply }) {
  return (
    <div
      data-testid="ticket-reply"
      className={`rounded-lg p-4 mb-3 ${reply.isInternal ? 'bg-yellow-tint' : 'bg-bg-main'}`}
    >
      <div className="flex items-center gap-2 mb-2">
        <strong className="text-body text-text-strong">{replySender(reply)}</strong>
        {reply.isInternal && <span className="py-px px-2 rounded text-badge font-semibold text-orange bg-warning-tint">INTERNAL</span>}
        <span className="ml-auto text-label-sm text-text-muted">{new Date(reply.createdAt).toLocaleString()}</span>
      </div>
      <div className="text-body text-text-normal whitespace-pre-wrap">{textOf(reply.message)}</div>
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
    return <div className={`${PAGE} text-text-muted`}>Loading ticket...</div>;
  }

  if (error !== '' || !ticket) {
    return (
      <div className={PAGE}>
        <FailureBanner message={`Error: ${error !== '' ? error : 'Ticket not found'}`} className="mb-3" />
        <button type="button" className={PLAIN_BUTTON} onClick={back}>
          Back to My Requests
        </button>
      </div>
    );
  }

  const replies = ticketReplies(ticket);
  return (
    <div className={PAGE}>
      <div className="flex items-center gap-3 mb-5 flex-wrap">
        <button type="button" className={PLAIN_BUTTON} onClick={back}>
          <ArrowLeft size={16} />
          Back
        </button>
        <PageHead title={ticketLabel(ticket.ticketNumber)} size="md" />
        <StatusPill status={ticket.status} />
        <PriorityPill priority={ticket.priority} />
        <button type="button" className={`${PLAIN_BUTTON} ml-auto`} onClick={load}>
          <RefreshCw size={16} />
          Refresh
        </button>
      </div>

      <Card tone="tile" className="p-6 mb-4">
        <h2 className="text-header-title font-semibold text-text-strong mb-3">{textOf(ticket.subject)}</h2>
        <p className="text-body text-text-normal whitespace-pre-wrap mb-5">{textOf(ticket.message)}</p>
        <div className="grid grid-cols-2 gap-3 text-body text-text-normal">
          <div>
            <span className={TERM}>Category:</span>
            <span>{textOf(ticket.category)}</span>
          </div>
          <div>
            <span className={TERM}>Created:</span>
            <span>{new Date(ticket.createdAt).toLocaleString()}</span>
          </div>
          <div>
            <span className={TERM}>Updated:</span>
            <span>{new Date(ticket.updatedAt).toLocaleString()}</span>
          </div>
          <div>
            <span className={TERM}>Assigned to:</span>
            <span>{textOf(ticket.assignedTo) || 'Not assigned'}</span>
          </div>
        </div>
      </Card>

      <Card tone="tile" className="p-6 mb-4">
        <h3 className="text-card-heading font-semibold text-text-strong mb-4">Replies ({replies.length})</h3>
        {replies.length === 0 ? (
          <p className="text-body text-text-muted">No replies yet.</p>
        ) : (
          replies.map((reply, index) => <Reply key={reply.id ?? index} reply={reply} />)
        )}
      </Card>
    </div>
  );
}
