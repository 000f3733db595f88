// A page that is only announced: heading, one line, and a framed note where its content will go.
export default function PlaceholderPage({ heading, line, box }) {
  return (
    <div>
      <h1 style={{ fontSize: 28, fontWeight: 500, color: 'var(--color-text-heading)', marginBottom: 8 }}>{heading}</h1>
      <p style={{ fontSize: 16, color: 'var(--color-text-sidebar)', marginBottom: 32 }}>{line}</p>
      <div
        style={{
          background: 'var(--color-bg-card)',
          border: '1px solid var(--color-border-sidebar)',
          borderRadius: 6,
          padding: 40,
          textAlign: 'center',
          color: 'var(--color-text-faint)',
        }}
      >
        {box}
      </div>
    </div>
  );
}
