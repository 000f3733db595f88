import { localData } from '../bridge/index.js';

export const DOCUMENTS_LEFT_TEXT = 'Debtor deleted, but their documents could not all be deleted';

/**
 * Deletes a debtor and then, as the confirmation promises, its documents (records and stored
 * files). A failure of the debtor's delete is passed on. Documents are deleted only when the
 * command reports that it deleted the debtor: the documents' commands are not bound to the
 * organisation, so nothing is deleted for an id this organisation does not own. Answers the text
 * to show when documents were left behind (after writing the console line), else null.
 */
export async function deleteDebtorAndDocuments(id) {
  const deleted = await localData.deleteDebtor(id);
  if (deleted !== true) return null;
  try {
    const documents = await localData.getDocuments(id, 'debtor');
    for (const document of documents) await localData.deleteDocument(document.id);
    return null;
  } catch (failure) {
    console.error('Delete documents failed:', failure);
    return DOCUMENTS_LEFT_TEXT;
  }
}
