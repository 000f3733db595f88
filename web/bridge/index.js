// What the rest of the front end may use of the native side. `invoke` itself stays inside this
// folder: every call goes through a named wrapper.
export { auth } from './auth.js';
export { setup } from './setup.js';
export { localData, bulkInsertDebtorsSize } from './localData.js';
export { MAX_MESSAGE_BYTES, MESSAGE_LIMIT_TEXT } from './messageSize.js';
export { session, dialog } from './session.js';
export { apiClient, apiPath, apiRequest, sendRequest, readToken, hasToken, API_ORIGIN, DEV_ORIGIN, LOOPBACK_DEV_ORIGIN } from './api.js';
export { localConnectors } from './localConnectors.js';
