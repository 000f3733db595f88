export { SAVE_DIALOG_OPTIONS, exportProblem } from '../../ui/enrollmentExport.js';

export const STEPS = ['welcome', 'sync', 'export', 'done'];

export const SUBTITLES = {
  welcome: 'Welcome to QUILD',
  sync: 'Enable Sync',
  export: 'Export Enrollment Package',
  done: 'Setup Complete',
};

export const ALREADY_ENABLED = 'Sync is already enabled for this organization';

/**
 * Whether a failed enable still lets the wizard go on: an organisation key that already
 * exists (a wizard left on its export step and started again) is what the step wants.
 */
export function enableCountsAsDone(failure) {
  const text = failure instanceof Error ? failure.message : failure;
  return text === ALREADY_ENABLED;
}
