export const CATEGORIES = [
  ['profile_photo', 'Profile Photo'],
  ['id_card', 'ID Card'],
  ['passport', 'Passport'],
  ['driver_license', "Driver's License"],
  ['contract', 'Contract'],
  ['proof_of_address', 'Proof of Address'],
  ['income_proof', 'Income Proof'],
  ['collateral_photo', 'Collateral Photo'],
  ['other', 'Other'],
];

/** The largest file an upload takes; the native side refuses larger ones with the same words. */
export const MAX_UPLOAD_BYTES = 25 * 1024 * 1024;

/** Why a picked file may not be uploaded (checked before it is read), or null. */
export function uploadProblem(file) {
  if (file.size > MAX_UPLOAD_BYTES) {
    return `File too large: ${file.size} bytes; the upload limit is 25 MiB (${MAX_UPLOAD_BYTES} bytes)`;
  }
  return null;
}

export function documentRecord(debtorId, file, bytes, category) {
  return {
    entity_id: debtorId,
    entity_type: 'debtor',
    file_name: file.name,
    file_content: Array.from(bytes),
    file_type: file.type || 'application/octet-stream',
    category,
    is_primary: false,
  };
}

/** A file size in B, KB (one decimal) or MB (one decimal), from a byte count. */
export function sizeText(bytes) {
  if (!bytes) return '0 B';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function deleteDocumentQuestion(document) {
  return `Delete document "${document.file_name}"?`;
}
