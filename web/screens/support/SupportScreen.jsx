import { useState } from 'react';
import { LifeBuoy, Send } from 'lucide-react';
import { createTicket } from '../../support/supportService.js';
import { CATEGORIES, DEFAULT_CATEGORY, failureText, newRequestBody } from '../../support/tickets.js';
import { Card, PageHead } from '../../ui/primitives.jsx';

const EMPTY_FORM = { subject: '', message: '', category: DEFAULT_CATEGORY };
const LABEL = 'block text-body font-medium text-text-normal mb-1.5';
const FIELD = 'w-full px-3 py-2.5 border border-border rounded-lg text-body font-[inherit] box-border';
const VIOLET_BUTTON = 'inline-flex items-center gap-2 px-5 py-2.5 rounded-lg bg-accent text-text-on-accent text-body font-medium';

export default function SupportScreen() {
  const [form, setForm] = useState(EMPTY_FORM);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState('');
  const [sent, setSent] = useState(false);

  const submit = async (e) => {
    e.preventDefault();
    if (sending) return;
    setSending(true);
    setError('');
    setSent(false);
    try {
      await createTicket(newRequestBody(form));
      setSent(true);
      setForm(EMPTY_FORM);
    } catch (failure) {
      setError(failureText(failure, 'Failed to create support request'));
    } finally {
      setSending(false);
    }
  };

  const change = (name) => (e) => setForm((f) => ({ ...f, [name]: e.target.value }));

  return (
    <div className="max-w-[700px] mx-auto p-6">
      <PageHead
        title="Support"
        subtitle="Need help with something? Send a message directly to the QUILD Platform Owner. We'll get back to you as soon as possible."
        subtitleClassName="text-body"
        className="mb-6"
        icon={<LifeBuoy size={28} className="text-accent" />}
        badge={<span className="px-3 py-1 rounded-full bg-bg-subtle text-text-muted text-label-sm font-medium">Contact QUILD Owner</span>}
      />

      {error !== '' && (
        <div role="alert" className="text-danger bg-badge-danger-bg rounded-lg px-4 py-3 mb-4 text-body">
          {error}
        </div>
      )}

      {sent ? (
        <Card tone="tile" className="p-6 text-center">
          <h2 className="text-success-bright text-[22px] font-semibold mb-2">✅ Request Sent!</h2>
          <p className="text-text-muted text-body mb-5">
            Your support request has been sent. Our support team will review it and get back to you shortly.
          </p>
          <button
            type="button"
            className={`${VIOLET_BUTTON} cursor-pointer`}
            onClick={() => {
              setSent(false);
              setForm(EMPTY_FORM);
            }}
          >
            Send Another Request
          </button>
        </Card>
      ) : (
        <Card as="form" tone="tile" onSubmit={submit} className="p-6">
          <div className="mb-4">
            <label htmlFor="support-subject" className={LABEL}>
              Subject *
            </label>
            <input
              id="support-subject"
              type="text"
              required
              value={form.subject}
              onChange={change('subject')}
              placeholder="Brief summary of your issue"
              className={FIELD}
            />
          </div>
          <div className="mb-4">
            <label htmlFor="support-category" className={LABEL}>
              Category
            </label>
            <select id="support-category" value={form.category} onChange={change('category')} className={FIELD}>
              {CATEGORIES.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          </div>
          <div className="mb-5">
            <label htmlFor="support-message" className={LABEL}>
              Message *
            </label>
            <textarea
              id="support-message"
              required
              rows={6}
              value={form.message}
              onChange={change('message')}
              placeholder="Describe your issue in detail..."
              className={`${FIELD} resize-y`}
            />
          </div>
          <button type="submit" disabled={sending} className={`${VIOLET_BUTTON} ${sending ? 'opacity-60 cursor-not-allowed' : 'cursor-pointer'}`}>
            <Send size={16} />
            {sending ? 'Sending...' : 'Send to QUILD Owner'}
          </button>
        </Card>
      )}
    </div>
  );
}
