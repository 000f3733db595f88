// The enrollment-package export of the setup wizard and the settings screen: the save dialog's
// options and the checks made, in order, before the export is sent.

export const SAVE_DIALOG_OPTIONS = {
  defaultPath: 'quild-enrollment.quild',
  filters: [{ name: 'QUILD Enrollment Package', extensions: ['quild'] }],
};

/** The first problem that stops an export, or null when it may run. */
export function exportProblem(path, passphrase, confirmation) {
  if (!path) return 'Choose a file path first';
  if (passphrase.length < 8) return 'Passphrase must be at least 8 characters';
  if (passphrase !== confirmation) return 'Passphrases do not match';
  return null;
}
