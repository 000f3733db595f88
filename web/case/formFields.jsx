import { FieldLabel, INPUT } from '../ui/primitives.jsx';

// The parts of the case forms: the error box, labelled fields, fields side by side, the text area.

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
