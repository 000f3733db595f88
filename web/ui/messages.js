// The three ways a screen turns a failure into the text it shows. Native commands fail
// with their message text; requests and programming faults fail with Error objects.

function errorMessage(failure) {
  return failure instanceof Error && failure.message !== '' ? failure.message : null;
}

/** The error object's message, else the failure as text (command messages shown as they come). */
export function failureText(failure) {
  return errorMessage(failure) ?? String(failure);
}

/** The error object's message, else the screen's own fixed text (command messages are not shown). */
export function failureOrFixed(failure, fixed) {
  return errorMessage(failure) ?? fixed;
}

/** Sign-in: the error object's message, else a text failure unchanged, else the fixed text. */
export function signInFailureText(failure, fixed) {
  const fromError = errorMessage(failure);
  if (fromError !== null) return fromError;
  if (typeof failure === 'string' && failure !== '') return failure;
  return fixed;
}
