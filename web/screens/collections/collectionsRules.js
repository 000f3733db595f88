/** What a change of the search box runs: the full list for a blank text, else a search of the text as typed. */
export function searchPlan(text) {
  return text.trim() === '' ? { kind: 'full' } : { kind: 'search', query: text };
}

/** The empty view's two lines, by whether a search text is set. */
export function emptyTexts(searchText) {
  return searchText === ''
    ? ['No debtors yet', 'Click "Add Debtor" to create your first record.']
    : ['No matching debtors', 'Try a different search term.'];
}
