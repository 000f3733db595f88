// Test helper: installs a fake native bridge answering from a table of handlers.
// A handler returns the value, or throws a string that the fake rejects with as an Error,
// just as the native side does.
export function installFakeBridge(handlers = {}) {
  const calls = [];
  globalThis.window = globalThis.window ?? globalThis;
  globalThis.window.webkit = {
    messageHandlers: {
      invoke: {
        postMessage(message) {
          calls.push(message);
          const handler = handlers[message.cmd];
          if (!handler) return Promise.reject(new Error(`Command ${message.cmd} not found`));
          try {
            return Promise.resolve(handler(message.args));
          } catch (failure) {
            return Promise.reject(typeof failure === 'string' ? new Error(failure) : failure);
          }
        },
      },
    },
  };
  return calls;
}

export function removeFakeBridge() {
  if (globalThis.window) delete globalThis.window.webkit;
}
