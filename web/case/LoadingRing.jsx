// The case screens' loading view: a 32-pixel ring turning once a second over a line of text.
// Its `spin` key frames are in the style sheet: a style element added with every loading view
// would make the browser recompute the style of the whole page each time. The ring turns on its
// own layer, so its frames do not repaint the page while a large list is being read.

export default function LoadingRing({ text }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12, padding: 48 }}>
      <div
        role="status"
        aria-label="Loading"
        style={{
          width: 32,
          height: 32,
          borderRadius: '50%',
          border: '3px solid var(--color-border)',
          borderTopColor: 'var(--color-accent)',
          animation: 'spin 1s linear infinite',
          willChange: 'transform',
        }}
      />
      <div style={{ fontSize: 14, color: 'var(--color-text-muted)' }}>{text}</div>
    </div>
  );
}
