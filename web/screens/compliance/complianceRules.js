// Rules of the compliance report: the audit summary read from the probe's reply, the report
// stamps and the disclosure text as it is stored.

export const LOAD_FAILED = 'Failed to load compliance data';

export const SYSTEM_INFO = {
  serverId: 'quild-prod-01',
  environment: 'production',
  databaseHost: 'localhost',
  databasePort: '5433',
  storageType: 'LOCAL',
  databaseEngine: 'PostgreSQL',
};

const DAY_MS = 24 * 60 * 60 * 1000;

/** The UTC calendar date of a moment, written YYYY-MM-DD. */
export function utcDate(ms) {
  return new Date(ms).toISOString().slice(0, 10);
}

/**
 * The audit summary of a successful (2xx) reply body, or null when the reply gives none.
 * Throws when the reply claims success without a `data` list: the report then cannot be shown.
 */
export function auditSummaryOf(body, now = Date.now()) {
  if (body?.success !== true) return null;
  if (!Array.isArray(body.data)) throw new Error('The audit reply has no data list');
  if (body.data.length === 0) return null;
  return {
    totalRecords: body.pagination?.total || 0,
    dateRange: { start: utcDate(now - 30 * DAY_MS), end: utcDate(now) },
    uniqueUsers: 1,
  };
}

/** The four tiles of the audit summary (zeros and a bare arrow without a summary). */
export function summaryTiles(summary, generatedLocal) {
  return [
    ['Total Records', String(summary?.totalRecords ?? 0)],
    ['Unique Users', String(summary?.uniqueUsers ?? 0)],
    ['Date Range', summary ? `${summary.dateRange.start} → ${summary.dateRange.end}` : ' → '],
    ['Generated', generatedLocal],
  ];
}

/** Stamps taken anew on every drawing of the report. */
export function reportStamps(now = new Date(), uuid = globalThis.crypto?.randomUUID?.bind(globalThis.crypto)) {
  return {
    reportId: typeof uuid === 'function' ? uuid() : 'N/A',
    generatedIso: now.toISOString(),
    generatedLocal: now.toLocaleString(),
  };
}

/** What "Save" stores for the editor's text: trimmed, and null when nothing is left. */
export function storedDisclosure(text) {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}
