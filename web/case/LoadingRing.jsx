// The case screens' loading view: a 32-pixel ring turning once a second over a line of text.
// The page adds its own `spin` key frames.
const SPIN = '@keyframes spin { to { transform: rotate(360deg); } }';

export default function LoadingRing({ text }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12, padding: 48 }}>
      <style>{SPIN}</style>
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
        }}
      />
      <div style={{ fontSize: 14, color: 'var(--color-text-muted)' }}>{text}</div>
    </div>
  );
}
