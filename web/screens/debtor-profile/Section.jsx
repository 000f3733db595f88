import { ErrorBox } from '../../case/DialogFrame.jsx';
import { Button } from '../../ui/primitives.jsx';

/** A white card of the profile: heading with an optional small button, error box, then its content. */
export function Card({ title, buttonLabel, onButton, error, children, testId }) {
  return (
    <section
      data-testid={testId}
      style={{
        background: 'var(--color-bg-card)',
        border: '1px solid var(--color-border)',
        borderRadius: 12,
        padding: 20,
        marginBottom: 16,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 12 }}>
        <h3 style={{ fontSize: 16, fontWeight: 600, color: 'var(--color-text-strong)' }}>{title}</h3>
        {buttonLabel ? (
          <Button size="sm" onClick={onButton}>
            {buttonLabel}
          </Button>
        ) : null}
      </div>
      {error ? <ErrorBox text={error} /> : null}
      {children}
    </section>
  );
}

/** The loading line, the empty line or the rows of a section's list. */
export function ListBody({ loading, loadingText, emptyText, items, renderItem }) {
  if (loading) return <p style={{ fontSize: 14, color: 'var(--color-text-muted)' }}>{loadingText}</p>;
  if (items.length === 0) return <p style={{ fontSize: 14, color: 'var(--color-text-muted)' }}>{emptyText}</p>;
  return <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>{items.map(renderItem)}</div>;
}

/** A bordered list row whose parts align at their tops; long text wraps inside its column. */
export function Row({ children, testId }) {
  return (
    <div
      data-testid={testId}
      style={{
        display: 'flex',
        alignItems: 'flex-start',
        gap: 12,
        padding: '10px 12px',
        border: '1px solid var(--color-border)',
        borderRadius: 8,
        fontSize: 14,
        color: 'var(--color-text-normal)',
      }}
    >
      {children}
    </div>
  );
}

/** The part of a row that takes the rest of its width. */
export function Grow({ children }) {
  return <div style={{ flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>{children}</div>;
}

/** A small pill-shaped label that does not wrap. */
export function Badge({ colours, children }) {
  return (
    <span
      style={{
        ...colours,
        fontSize: 11,
        fontWeight: 500,
        padding: '2px 8px',
        borderRadius: 12,
        whiteSpace: 'nowrap',
      }}
    >
      {children}
    </span>
  );
}

/** A small light-grey date and time on one line. */
export function When({ children }) {
  return <span style={{ fontSize: 12, color: 'var(--color-text-dim)', whiteSpace: 'nowrap' }}>{children}</span>;
}

/** A choice list whose options show their values unchanged. */
export function Choice({ id, value, options, onChange }) {
  return (
    <select id={id} className="select" value={value} onChange={onChange}>
      {options.map((option) => (
        <option key={option} value={option}>
          {option}
        </option>
      ))}
    </select>
  );
}
