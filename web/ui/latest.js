/**
 * Keeps only the newest of several calls of one kind: `begin()` answers a check that stays true
 * until the next `begin()`. A reply whose check has turned false belongs to a superseded call
 * and is dropped, so a late answer never replaces the answer of a newer call.
 */
export function latestOnly() {
  let newest = 0;
  return {
    begin() {
      newest += 1;
      const mine = newest;
      return () => mine === newest;
    },
  };
}
