import { invoke } from './invoke.js';

// The two commands that keep a connector's credential on this device. Failures pass on as the
// command's message text.
export const localConnectors = {
  /** Stores the credential (bytes) and configuration (JSON text) as an enabled connector. */
  writeCredential({ connectorCode, tier, configuration, credentialBytes }) {
    return invoke('write_local_connector_credential', { connectorCode, tier, configuration, credentialBytes });
  },
  disable(connectorCode) {
    return invoke('disable_local_connector', { connectorCode });
  },
};
