// Badge colours (ground and text) by record value, as style-sheet tokens.
const tone = (name) => ({ background: `var(--color-badge-${name}-bg)`, color: `var(--color-badge-${name}-text)` });
export const ACCENT = { background: 'var(--color-accent-tint)', color: 'var(--color-accent)' };
export const SUCCESS = tone('success');
export const DANGER = tone('danger');
export const NEUTRAL = tone('neutral');
export const INFO = tone('info');
export const WARNING = tone('warning');

export function debtStatusBadge(status) {
  if (status === 'PAID') return SUCCESS;
  if (status === 'OVERDUE') return DANGER;
  return ACCENT;
}

export function communicationTypeBadge() {
  return ACCENT;
}

export function directionBadge(direction) {
  return direction === 'INBOUND' ? INFO : WARNING;
}

export function actionTypeBadge(type) {
  return type === 'LEGAL' ? DANGER : ACCENT;
}

export function actionStatusBadge(status) {
  if (status === 'COMPLETED') return SUCCESS;
  if (status === 'CANCELLED') return NEUTRAL;
  if (status === 'IN_PROGRESS') return INFO;
  return WARNING;
}
