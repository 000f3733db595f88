// The connectors screen's rules, without React: pairing the catalogue with the enablements, the
// sections, the cards' buttons and badges, and what the credential dialog sends.

/** Catalogue rows with their enablement (the last row of that code), in catalogue order. */
export function buildEntries(catalogRows, enablementRows) {
  const byCode = new Map();
  for (const e of enablementRows) byCode.set(e?.connectorCode, e);
  return catalogRows.map((row) => ({ row, enablement: byCode.get(row.code) ?? null }));
}

export function isConnected(entry) {
  return entry.enablement?.status === 'CONNECTED';
}

function source(entry) {
  return entry.enablement?.credentialSource;
}

/** managed: the managed section's entries; ownCards: connected own-account entries; ownChoices. */
export function sections(entries) {
  return {
    managed: entries.filter((e) => (isConnected(e) ? source(e) !== 'BYOP' : e.row.isManagedByQuild === true)),
    ownCards: entries.filter((e) => isConnected(e) && source(e) === 'BYOP'),
    ownChoices: entries.filter((e) => !isConnected(e) && e.row.credentialSchema && e.row.mvpStatus === 'LIVE'),
  };
}

/** The badge after the name: "YOUR ACCOUNT", "QUILD" or none. */
export function badgeText(entry) {
  if (!isConnected(entry)) return null;
  if (source(entry) === 'BYOP') return 'YOUR ACCOUNT';
  if (source(entry) === 'QUILD') return 'QUILD';
  return null;
}

/** The card's button: 'disconnect', 'connect', 'coming-soon' or null. */
export function cardButton(entry) {
  if (isConnected(entry)) return 'disconnect';
  if (entry.row.mvpStatus === 'LIVE') return 'connect';
  if (entry.row.mvpStatus === 'COMING_SOON') return 'coming-soon';
  return null;
}

// Input types the credential dialog draws; any other type the server names is a text input.
const INPUT_TYPES = new Set(['text', 'password', 'email', 'url', 'number', 'tel']);

export function inputType(type) {
  return INPUT_TYPES.has(type) ? type : 'text';
}

/** A field list's values object: each field's default, or empty text when it has none. */
export function initialValues(fields) {
  const values = {};
  for (const f of fields ?? []) values[f.name] = f.default === undefined || f.default === null ? '' : f.default;
  return values;
}

/** Field name to value, in the order of the schema's list, as JSON text. */
export function valuesText(fields, values) {
  const ordered = {};
  for (const f of fields ?? []) ordered[f.name] = values[f.name];
  return JSON.stringify(ordered);
}

export function hasFields(schema) {
  return Boolean(schema) && ((schema.credentials ?? []).length > 0 || (schema.configuration ?? []).length > 0);
}

export function utf8Bytes(text) {
  return Array.from(new TextEncoder().encode(text));
}

/**
 * The managed tier's local write: the credential's value as UTF-8 bytes (empty without one)
 * and its configuration as JSON text, an empty object when the server sent none.
 */
export function managedWrite(code, credential) {
  const value = credential.value === undefined || credential.value === null ? '' : String(credential.value);
  const configuration = credential.configuration === undefined ? {} : credential.configuration;
  return { connectorCode: code, tier: 'TIER1', configuration: JSON.stringify(configuration), credentialBytes: utf8Bytes(value) };
}
