import { apiClient } from '../../bridge/api.js';
import { recordsIn } from '../../ui/replyShape.js';

// The connector catalogue and this organisation's enablements on the API server.

// The `rows` list inside the reply's `data`: its records (an element that is no object is left
// out); an empty list when the reply, `data` or `rows` is missing.
function rowsOf(reply) {
  return recordsIn(reply?.data?.rows);
}

export const connectorService = {
  async listCatalog() {
    return rowsOf(await apiClient.get('/connectors/catalog'));
  },
  async listEnablements() {
    return rowsOf(await apiClient.get('/connectors'));
  },
  /** Answers the reply's alreadyEnabled and credential (missing: undefined). */
  async enable(code, { zone3Acknowledged = false, tier1Acknowledged = false } = {}) {
    const reply = await apiClient.post('/connectors/enable', {
      connectorCode: code,
      credentialsLocation: 'LOCAL',
      zone3Acknowledged: zone3Acknowledged === true,
      tier1Acknowledged: tier1Acknowledged === true,
    });
    return { alreadyEnabled: reply?.alreadyEnabled, credential: reply?.credential };
  },
  async disable(code) {
    await apiClient.post('/connectors/disable', { connectorCode: code });
  },
};
