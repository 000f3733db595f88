import { ErrorBox } from '../../case/formFields.jsx';
import { Button, Card, INPUT } from '../../ui/primitives.jsx';

/** A white card of the profile: heading with an optional small button, error box, then its content. */
export function Section({ title, buttonLabel, onButton, error, children, testId }) {
  return (
    <Card as="section" tone="tile" data-testid={testId} className="p-card-padding mb-4">
      <div className="flex items-center justify-between mb-3">
        <h3 className="text-card-heading font-semibold text-text-strong">{title}</h3>
        {buttonLabel ? (
          <Button size="sm" onClick={onButton}>
            {buttonLabel}
          </Button>
        ) : null}
      </div>
      {error ? <ErrorBox text={error} /> : null}
      {children}
    </Card>
  );
}

/** The loading line, the empty line or the rows of a section's list. */
export function ListBody({ loading, loadingText, emptyText, items, renderItem }) {
  if (loading) return <p className="text-body text-text-muted">{loadingText}</p>;
  if (items.length === 0) return <p className="text-body text-text-muted">{emptyText}</p>;
  return <div className="flex flex-col gap-2">{items.map(renderItem)}</div>;
}

/** A bordered list row whose parts align at their tops; long text wraps inside its column. */
export function Row({ children, testId }) {
  return (
    <div
      data-testid={testId}
      className="flex items-start gap-3 py-list-row-padding-y px-list-row-padding-x border border-border rounded-lg text-body text-text-normal"
    >
      {children}
    </div>
  );
}

/** The part of a row that takes the rest of its width. */
export function Grow({ children }) {
  return <div className="flex-1 min-w-0 [overflow-wrap:anywhere]">{children}</div>;
}

/** A small light-grey date and time on one line. */
export function When({ children }) {
  return <span className="text-label-sm text-text-dim whitespace-nowrap">{children}</span>;
}

/** A choice list whose options show their values unchanged. */
export function Choice({ id, value, options, onChange }) {
  return (
    <select id={id} className={INPUT} value={value} onChange={onChange}>
      {options.map((option) => (
        <option key={option} value={option}>
          {option}
        </option>
      ))}
    </select>
  );
}
