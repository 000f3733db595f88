import { useState } from 'react';
import { LifeBuoy, Send } from 'lucide-react';
import { createTicket } from '../../support/supportService.js';
import { CATEGORIES, DEFAULT_CATEGORY, failureText, newRequestBody } from '../../support/tickets.js';
import { LOOK } from '../../support/look.js';

const EMPTY_FORM = { subject: '', message: '', category: DEFAULT_CATEGORY };
const label = { display: 'block', fontSize: 14, fontWeight: 500, color: LOOK.text, marginBottom: 6 };
const field = {
  width: '100%',
  padding: '10px 12px',
  border: `1px solid ${LOOK.border}`,
  borderRadius: 8,
  fontSize: 14,
  fontFamily: 'inherit',
  boxSizing: 'border-box',
};
const card = { background: LOOK.card, border: `1px solid ${LOOK.border}`, borderRadius: 12, padding: 24 };
const violetButton = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 8,
  padding: '10px 20px',
  border: 'none',
  borderRadius: 8,
  background: LOOK.violet,
  color: LOOK.onViolet,
  fontSize: 14,
  fontWeight: 500,
  cursor: 'pointer',
};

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
    <div style={{ maxWidth: 700, margin: '0 auto', padding: 24 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 8 }}>
        <LifeBuoy size={28} color={LOOK.violet} />
        <h1 style={{ fontSize: 28, fontWeight: 600, color: LOOK.heading, margin: 0 }}>Support</h1>
        <span style={{ padding: '4px 12px', borderRadius: 9999, background: LOOK.pillGrey, color: LOOK.muted, fontSize: 12, fontWeight: 500 }}>
          Contact QUILD Owner
        </span>
      </div>
      <p style={{ color: LOOK.muted, fontSize: 14, marginBottom: 24 }}>
        Need help with something? Send a message directly to the QUILD Platform Owner. We&apos;ll get back to you as soon as possible.
      </p>

      {error !== '' && (
        <div role="alert" style={{ color: LOOK.sendError, background: LOOK.sendErrorBg, borderRadius: 8, padding: '12px 16px', marginBottom: 16, fontSize: 14 }}>
          {error}
        </div>
      )}

      {sent ? (
        <div style={{ ...card, textAlign: 'center' }}>
          <h2 style={{ color: LOOK.sent, fontSize: 22, fontWeight: 600, margin: '0 0 8px' }}>✅ Request Sent!</h2>
          <p style={{ color: LOOK.muted, fontSize: 14, marginBottom: 20 }}>
            Your support request has been sent. Our support team will review it and get back to you shortly.
          </p>
          <button
            type="button"
            style={violetButton}
            onClick={() => {
              setSent(false);
              setForm(EMPTY_FORM);
            }}
          >
            Send Another Request
          </button>
        </div>
      ) : (
        <form onSubmit={submit} style={card}>
          <div style={{ marginBottom: 16 }}>
            <label htmlFor="support-subject" style={label}>
              Subject *
            </label>
            <input
              id="support-subject"
              type="text"
              required
              value={form.subject}
              onChange={change('subject')}
              placeholder="Brief summary of your issue"
              style={field}
            />
          </div>
          <div style={{ marginBottom: 16 }}>
            <label htmlFor="support-category" style={label}>
              Category
            </label>
            <select id="support-category" value={form.category} onChange={change('category')} style={field}>
              {CATEGORIES.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          </div>
          <div style={{ marginBottom: 20 }}>
            <label htmlFor="support-message" style={label}>
              Message *
            </label>
            <textarea
              id="support-message"
              required
              rows={6}
              value={form.message}
              onChange={change('message')}
              placeholder="Describe your issue in detail..."
              style={{ ...field, resize: 'vertical' }}
            />
          </div>
          <button type="submit" disabled={sending} style={{ ...violetButton, opacity: sending ? 0.6 : 1, cursor: sending ? 'not-allowed' : 'pointer' }}>
            <Send size={16} />
            {sending ? 'Sending...' : 'Send to QUILD Owner'}
          </button>
        </form>
      )}
    </div>
  );
}
