// The one road from the page to the native commands. The shell exposes a script message
// handler named "invoke" whose postMessage({cmd, args}) answers a promise; the native side
// rejects with an Error carrying the command's message text, and the screens expect that
// failure as the bare text, so it is unwrapped here and nowhere else.

function nativeHandler() {
  const w = typeof window === 'undefined' ? globalThis : window;
  return w?.webkit?.messageHandlers?.invoke ?? null;
}

function failureValue(failure) {
  if (failure instanceof Error || (failure && typeof failure === 'object' && typeof failure.message === 'string')) {
    return failure.message;
  }
  return failure;
}

/**
 * Calls a native command (or a shell plug-in command named "plugin:<plugin>|<command>").
 * Resolves with the command's JSON result; rejects with its failure text.
 * No time-out, no retry, no queue, no logging.
 */
// eslint-disable-next-line no-unused-vars
export function invoke(cmd, args = {}, options) {
  const handler = nativeHandler();
  if (!handler) return Promise.reject('Native bridge not available');
  let pending;
  try {
    pending = Promise.resolve(handler.postMessage({ cmd, args }));
  } catch (failure) {
    return Promise.reject(failureValue(failure));
  }
  return pending.then(
    (value) => value,
    (failure) => {
      throw failureValue(failure);
    },
  );
}

console.log('✅ invoke loaded:', typeof invoke);
