import { invoke } from './invoke.js';

export const setup = {
  async enableSync() {
    await invoke('enable_sync');
  },

  async exportEnrollmentPackage(passphrase, filePath) {
    return invoke('export_enrollment_package', { passphrase, filePath });
  },

  /** Never fails: a failure reads as "not completed". */
  async getSetupCompleted() {
    try {
      return await invoke('get_setup_completed');
    } catch {
      return false;
    }
  },

  async setSetupCompleted(completed) {
    await invoke('set_setup_completed', { completed });
  },
};
