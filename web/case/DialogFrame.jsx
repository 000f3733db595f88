import { X } from 'lucide-react';
import { Button, FieldLabel } from '../ui/primitives.jsx';

// The frame of the case forms: a dimmed layer over the window (it scrolls when the card is taller
// than the window) centring a white card with a title row and close button, an error box, the
// fields and the buttons "Cancel" and save. Both buttons are disabled while saving; the close
// button is not. A click on the layer does nothing and there is no key handling.
export default function DialogFrame({ title, width = 440, error, saving, saveLabel, onSave, onClose, children }) {
  return (
    <div
      style={{
        position: 'fixed',
        inset: 0,
        background: 'var(--color-overlay)',
        zIndex: 1000,
        display: 'flex',
        overflowY: 'auto',
        padding: 16,
      }}
    >
      <div
        role="dialog"
        aria-label={title}
        style={{
          margin: 'auto',
          background: 'var(--color-bg-card)',
          width,
          maxWidth: '90vw',
          borderRadius: 12,
          padding: 24,
          boxShadow: 'var(--shadow-card-hover)',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 16 }}>
          <h2 style={{ fontSize: 18, fontWeight: 600, color: 'var(--color-text-strong)' }}>{title}</h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            style={{ padding: 4, borderRadius: 6, color: 'var(--color-text-muted)', display: 'inline-flex' }}
          >
            <X size={20} aria-hidden="true" />
          </button>
        </div>
        {error ? <ErrorBox text={error} /> : null}
        {children}
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 20 }}>
          <Button variant="ghost" disabled={saving} onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={saving} onClick={onSave}>
            {saving ? 'Saving...' : saveLabel}
          </Button>
        </div>
      </div>
    </div>
  );
}

/** A small red box holding an error text. */
export function ErrorBox({ text }) {
  return (
    <div
      role="alert"
      style={{
        background: 'var(--color-danger-tint)',
        border: '1px solid var(--color-danger-border)',
        color: 'var(--color-danger)',
        borderRadius: 8,
        padding: '8px 12px',
        fontSize: 13,
        marginBottom: 12,
      }}
    >
      {text}
    </div>
  );
}

/** One labelled field of a form; `row` lays several fields side by side with the given shares. */
export function Field({ id, label, children, style }) {
  return (
    <div className="form-field" style={style}>
      <FieldLabel htmlFor={id}>{label}</FieldLabel>
      {children}
    </div>
  );
}

export function FieldRow({ shares, children }) {
  return (
    <div style={{ display: 'grid', gridTemplateColumns: shares.map((s) => `${s}fr`).join(' '), gap: 12 }}>{children}</div>
  );
}
