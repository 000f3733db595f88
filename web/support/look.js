// How the support screens draw their boxes, type and buttons (colours are style-sheet tokens).
/** Colours of the support screens' own boxes and type. */
export const LOOK = {
  violet: 'var(--color-accent)',
  onViolet: 'var(--color-text-on-accent)',
  heading: 'var(--color-text-strong)',
  text: 'var(--color-text-normal)',
  muted: 'var(--color-text-muted)',
  faint: 'var(--color-text-dim)',
  card: 'var(--color-bg-card)',
  border: 'var(--color-border)',
  pillGrey: 'var(--color-bg-subtle)',
  headerBg: 'var(--color-bg-main)',
  sendError: 'var(--color-danger)',
  sendErrorBg: 'var(--color-badge-danger-bg)',
  loadError: 'var(--color-danger-bright)',
  sent: 'var(--color-success-bright)',
  internalBg: 'var(--color-yellow-tint)',
  replyBg: 'var(--color-bg-main)',
  internalTag: 'var(--color-orange)',
  internalTagBg: 'var(--color-warning-tint)',
};

/** The plain white button of the list and detail screens. */
export const plainButton = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 6,
  padding: '8px 14px',
  borderRadius: 8,
  border: `1px solid ${LOOK.border}`,
  background: LOOK.card,
  color: LOOK.text,
  fontSize: 14,
  cursor: 'pointer',
};
