export { invoke } from './invoke.js';
export { auth } from './auth.js';
export { setup } from './setup.js';
export { localData } from './localData.js';
