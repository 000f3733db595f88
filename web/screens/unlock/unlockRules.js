/** The checks of a new database's password, in order; null when the password may be sent. */
export function newPasswordProblem(password, confirmation) {
  if (password !== confirmation) return 'Passwords do not match';
  if (password.length < 8) return 'Password must be at least 8 characters';
  return null;
}

/** Message for a failed existence check. */
export function existenceFailureText(failure) {
  if (failure instanceof Error) return `Could not determine local database state: ${failure.message}`;
  return 'Could not determine local database state';
}
