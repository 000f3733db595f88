// The compliance report's one request: the audit probe at the development address.
import { DEV_ORIGIN, sendRequest } from '../../bridge/index.js';
import { auditSummaryOf } from './complianceRules.js';

export const AUDIT_PROBE_PATH = '/api/audit/logs?limit=1';

/**
 * Answers the audit summary, or null when the reply gives none (a status outside 2xx included).
 * Fails when the request fails outright, the body is not JSON, or a successful reply has no
 * `data` list: the report cannot be shown then.
 */
export async function loadAuditProbe(now = Date.now) {
  const reply = await sendRequest(DEV_ORIGIN + AUDIT_PROBE_PATH);
  if (reply.status < 200 || reply.status > 299) return null;
  const body = JSON.parse(await reply.text());
  return auditSummaryOf(body, now());
}
