import { invoke } from './invoke.js';

// Sign-in state wrappers. The reading wrappers never fail: a failure reads as null or false.
// Console lines never carry a token, only whether one came back.

function tokenNote(token) {
  return typeof token === 'string' && token !== '' ? 'token received' : 'empty';
}

async function readOr(cmd, fallback) {
  try {
    return await invoke(cmd);
  } catch {
    return fallback;
  }
}

export const auth = {
  async login(email, password) {
    console.log('🔑 [FRONTEND] login called');
    try {
      const token = await invoke('login', { email, password });
      console.log('✅ [FRONTEND] login result:', tokenNote(token));
      return token;
    } catch (failure) {
      console.error('❌ [FRONTEND] login error:', failure);
      throw failure;
    }
  },

  async getToken() {
    console.log('🔍 [FRONTEND] getToken called');
    try {
      const token = await invoke('get_auth_token');
      console.log('✅ [FRONTEND] getToken result:', tokenNote(token));
      return token;
    } catch (failure) {
      console.error('🔴 [FRONTEND] getToken failed with:', failure);
      return null;
    }
  },

  async getOrganizationId() {
    console.log('🔍 [FRONTEND] getOrganizationId called');
    return readOr('get_organization_id', null);
  },

  async getSalt() {
    return readOr('get_salt', null);
  },

  async getUserName() {
    return readOr('get_user_name', null);
  },

  async getUserEmail() {
    return readOr('get_user_email', null);
  },

  async isUnlocked() {
    console.log('🔍 [FRONTEND] isUnlocked called');
    return readOr('is_database_unlocked', false);
  },

  async unlockDatabase(password) {
    console.log('🔑 [FRONTEND] unlockDatabase called');
    await invoke('unlock_database', { password });
  },

  async logout() {
    console.log('🔑 [FRONTEND] logout called');
    await invoke('logout');
  },
};
