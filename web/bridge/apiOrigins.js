// Where the front end finds the organisation's API server and the development services.
// The values are fixed when the front end is built (vite.config.js checks them with
// `checkOrigin` and writes them into the bundle); the content security policy of the
// native shell lists the same API server origin.

export const DEFAULT_ORIGIN = 'http://localhost:3000';

const LOOPBACK_HOST = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;

/**
 * Checks that `text` is a bare origin (scheme, host and optional port; no path, query,
 * user or trailing slash) and answers it unchanged. Plain http is accepted for loopback
 * hosts only unless `allowRemoteHttp` is set. Throws an Error naming the problem.
 */
export function checkOrigin(text, { what = 'API server origin', allowRemoteHttp = false } = {}) {
  const m = /^(https?):\/\/([^/?#@\s:[\]]+|\[[0-9a-fA-F:.]+\])(:(\d{1,5}))?$/.exec(String(text));
  if (!m || (m[4] !== undefined && Number(m[4]) > 65535)) {
    throw new Error(`Invalid ${what}: ${text} (expected scheme and host with an optional port, nothing after)`);
  }
  if (m[1] === 'http' && !allowRemoteHttp && !LOOPBACK_HOST.test(m[2])) {
    throw new Error(`Insecure ${what}: ${text} (plain http is allowed for loopback hosts only)`);
  }
  return text;
}

/** The three origins of a build, from its environment (unset: the dev backend's origin). */
export function originsFromEnv(env) {
  return {
    api: checkOrigin(env.QUILD_API_ORIGIN || DEFAULT_ORIGIN),
    dev: checkOrigin(env.QUILD_DEV_ORIGIN || DEFAULT_ORIGIN, { what: 'development address', allowRemoteHttp: true }),
    loopbackDev: checkOrigin(env.QUILD_LOOPBACK_DEV_ORIGIN || DEFAULT_ORIGIN, { what: 'loopback development address' }),
  };
}
