import { invoke } from './invoke.js';

// Calls of the unlock screen, which writes no console lines of its own around them (unlike the
// `auth` group's `unlockDatabase`). Both pass the failure on unchanged.
export const session = {
  databaseExists: () => invoke('database_exists'),
  async unlock(password) {
    await invoke('unlock_database', { password });
  },
};

// The shell's save dialog: answers the chosen path, or null when the user cancelled.
export const dialog = {
  save: (options) => invoke('plugin:dialog|save', { options }),
};
