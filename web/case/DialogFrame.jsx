import { X } from 'lucide-react';
import { Button, FieldLabel, INPUT } from '../ui/primitives.jsx';

// The frame of the case forms: a dimmed layer over the window (it scrolls when the card is taller
// than the window) centring a white card with a title row and close button, an error box, the
// fields and the buttons "Cancel" and save. Both buttons are disabled while saving; the close
// button is not. A click on the layer does nothing and there is no key handling. `wide` makes the
// card 480 pixels wide instead of 440.
export default function DialogFrame({ title, wide = false, error, saving, saveLabel, onSave, onClose, children }) {
  return (
    <div className="fixed inset-0 bg-overlay z-[1000] flex overflow-y-auto p-4">
      <div
        role="dialog"
        aria-label={title}
        className={`m-auto bg-bg-card ${wide ? 'w-[480px]' : 'w-modal-width'} max-w-modal-max-width rounded-card p-modal-padding shadow-card-hover`}
      >
        <div className="flex items-center justify-between mb-4">
          <h2 className="text-section-heading font-semibold text-text-strong">{title}</h2>
          <button type="button" aria-label="Close" onClick={onClose} className="p-1 rounded-nav-item text-text-muted inline-flex">
            <X size={20} aria-hidden="true" />
          </button>
        </div>
        {error ? <ErrorBox text={error} /> : null}
        {children}
        <div className="flex justify-end gap-2 mt-5">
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
    <div role="alert" className="bg-danger-tint border border-danger-border text-danger rounded-lg py-2 px-3 text-label mb-3">
      {text}
    </div>
  );
}

/** One labelled field of a form. */
export function Field({ id, label, children }) {
  return (
    <div className="mb-field-spacing">
      <FieldLabel htmlFor={id}>{label}</FieldLabel>
      {children}
    </div>
  );
}

// Grid columns by the shares of the fields laid side by side.
const ROWS = { '1,1': 'grid-cols-[1fr_1fr]', '2,1': 'grid-cols-[2fr_1fr]' };

/** Several fields side by side with the given shares of the width ([1, 1] or [2, 1]). */
export function FieldRow({ shares, children }) {
  return <div className={`grid ${ROWS[shares.join(',')]} gap-field-spacing`}>{children}</div>;
}

/** A form's text area: the input's look, at least 90 pixels high, drawn taller by its corner. */
export function TextArea(props) {
  return <textarea {...props} className={`${INPUT} min-h-[90px] resize-y`} />;
}
