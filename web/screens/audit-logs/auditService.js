import { apiClient } from '../../bridge/index.js';
import { EXPIRY_MESSAGE, PAGE_SIZE, auditLogsPath, isSessionExpiry } from './auditRules.js';

/** One page of the organisation's audit log; an expired sign-in fails with its own message. */
export async function getAuditLogs(page = 1, limit = PAGE_SIZE, search = '') {
  try {
    return await apiClient.get(auditLogsPath(page, limit, search));
  } catch (failure) {
    console.error('Audit service error:', failure);
    if (isSessionExpiry(failure)) throw new Error(EXPIRY_MESSAGE);
    throw failure;
  }
}
