// Badge tones by record value; the shared Badge draws each tone in its token colours.
export function debtStatusBadge(status) {
  if (status === 'PAID') return 'success';
  if (status === 'OVERDUE') return 'danger';
  return 'accent';
}

export function communicationTypeBadge() {
  return 'accent';
}

export function directionBadge(direction) {
  return direction === 'INBOUND' ? 'info' : 'warning';
}

export function actionTypeBadge(type) {
  return type === 'LEGAL' ? 'danger' : 'accent';
}

export function actionStatusBadge(status) {
  if (status === 'COMPLETED') return 'success';
  if (status === 'CANCELLED') return 'neutral';
  if (status === 'IN_PROGRESS') return 'info';
  return 'warning';
}
