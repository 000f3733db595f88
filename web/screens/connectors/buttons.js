// The connectors' buttons: the page's and its dialogs' primary and ghost buttons share one base.
export const DIALOG_BUTTON = 'inline-flex items-center justify-center gap-gap-xs self-start py-gap-sm px-grid-gap-sm border rounded-button font-medium';
export const PRIMARY_BUTTON = `${DIALOG_BUTTON} border-transparent bg-accent text-text-on-accent cursor-pointer disabled:opacity-50 disabled:cursor-not-allowed`;
export const GHOST_BUTTON = `${DIALOG_BUTTON} border-border bg-bg-card text-text-normal cursor-pointer`;
