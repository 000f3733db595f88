export const STEPS = ['welcome', 'sync', 'export', 'done'];

export const SUBTITLES = {
  welcome: 'Welcome to QUILD',
  sync: 'Enable Sync',
  export: 'Export Enrollment Package',
  done: 'Setup Complete',
};

export const ALREADY_ENABLED = 'Sync is already enabled for this organization';

/** The export's checks, in order; null when the export may run. */
export function exportProblem(path, passphrase, confirmation) {
  if (!path) return 'Choose a file path first';
  if (passphrase.length < 8) return 'Passphrase must be at least 8 characters';
  if (passphrase !== confirmation) return 'Passphrases do not match';
  return null;
}

/**
 * Whether a failed enable still lets the wizard go on: an organisation key that already
 * exists (a wizard left on its export step and started again) is what the step wants.
 */
export function enableCountsAsDone(failure) {
  const text = failure instanceof Error ? failure.message : failure;
  return text === ALREADY_ENABLED;
}

export const SAVE_DIALOG_OPTIONS = {
  defaultPath: 'quild-enrollment.quild',
  filters: [{ name: 'QUILD Enrollment Package', extensions: ['quild'] }],
};
