import { apiClient } from '../../bridge/api.js';

// The connector catalogue and this organisation's enablements on the API server.

function rowsOf(reply) {
  const rows = reply?.data?.rows;
  return Array.isArray(rows) ? rows : [];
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
