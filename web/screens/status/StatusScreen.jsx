import { useCallback, useEffect, useState } from 'react';
import { Activity, AlertCircle, AlertTriangle, CheckCircle, RefreshCw } from 'lucide-react';
import { useNewestLoad } from '../../ui/hooks.js';
import { fetchStatus } from './statusService.js';
import { REFRESH_MS, capitalizeWords, displayName, failureMessage, overall, responseTimeText, statusLook } from './statusRules.js';

const STATUS_ICONS = { online: CheckCircle, degraded: AlertTriangle, offline: AlertCircle };

function ServiceCard({ service }) {
  const look = statusLook(service.status);
  const Icon = STATUS_ICONS[look.icon];
  const responseTime = responseTimeText(service.responseTime);
  return (
    <div className={`bg-bg-card dark:bg-dark-surface rounded-lg shadow p-5 border ${look.border}`} data-testid="service-card">
      <div className="flex items-start justify-between">
        <div>
          <h3 className="text-lg font-semibold text-text-strong dark:text-dark-text-strong">{displayName(service.serviceName)}</h3>
          <div className={`flex items-center gap-1.5 mt-1 ${look.text}`}>
            <Icon size={16} />
            <span className="text-sm font-medium">{capitalizeWords(service.status)}</span>
          </div>
        </div>
        {responseTime !== null && <span className="text-sm text-text-muted dark:text-text-dim">{responseTime}</span>}
      </div>
      {service.statusMessage ? <p className="mt-3 text-sm text-text-secondary dark:text-dark-text">{service.statusMessage}</p> : null}
      <p className="mt-3 text-xs text-text-dim">Checked: {new Date(service.lastCheck).toLocaleTimeString()}</p>
    </div>
  );
}

export default function StatusScreen() {
  const [services, setServices] = useState([]);
  const [lastUpdated, setLastUpdated] = useState(null);
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState(null);
  // The 60 s timer and Refresh may both be waiting for a reply: only the newest load's counts.
  const begin = useNewestLoad();

  const load = useCallback(async () => {
    const live = begin();
    try {
      const reply = await fetchStatus();
      if (!live()) return;
      setServices(reply.services);
      setLastUpdated(reply.lastUpdated);
      setError(null);
    } catch (failure) {
      if (live()) setError(failureMessage(failure));
    } finally {
      if (live()) {
        setLoading(false);
        setRefreshing(false);
      }
    }
  }, [begin]);

  useEffect(() => {
    load();
    const timer = setInterval(load, REFRESH_MS);
    return () => clearInterval(timer);
  }, [load]);

  if (loading) {
    return <div className="flex items-center justify-center h-64 text-text-muted">Loading status...</div>;
  }

  const { online, total, allOperational } = overall(services);
  return (
    <div className="max-w-6xl mx-auto p-6">
      <div className="flex items-start justify-between mb-6">
        <div>
          <h1 className="flex items-center gap-2 text-3xl font-bold text-text-strong dark:text-dark-text-strong">
            <Activity size={28} />
            QUILD Status
          </h1>
          <p className="mt-1 text-sm text-text-muted dark:text-text-dim">
            {lastUpdated ? `Last updated: ${new Date(lastUpdated).toLocaleString()}` : 'No updates yet'}
          </p>
        </div>
        <button
          type="button"
          disabled={refreshing}
          onClick={() => {
            setRefreshing(true);
            load();
          }}
          className={`flex items-center gap-2 px-4 py-2 rounded-md text-text-on-accent bg-info hover:bg-info-strong ${
            refreshing ? 'opacity-50 cursor-not-allowed' : ''
          }`}
        >
          <RefreshCw size={16} className={refreshing ? 'animate-spin' : ''} />
          {refreshing ? 'Refreshing...' : 'Refresh'}
        </button>
      </div>

      {error && (
        <div className="mb-6 rounded-md border border-danger-border bg-danger-tint p-4 text-danger" role="alert">
          Error: {error}
        </div>
      )}

      <div className="mb-6 rounded-lg bg-bg-card p-6 shadow dark:bg-dark-surface" data-testid="status-banner">
        {allOperational ? (
          <div className="flex items-center gap-4">
            <CheckCircle size={48} className="text-success-bright" />
            <div>
              <h2 className="text-2xl font-bold text-success-bright">All Systems Operational</h2>
              <p className="text-text-secondary dark:text-dark-text">All {total} services are running normally</p>
            </div>
          </div>
        ) : (
          <div className="flex items-center gap-4">
            <AlertTriangle size={48} className="text-yellow" />
            <div>
              <h2 className="text-2xl font-bold text-yellow">Partial Service Disruption</h2>
              <p className="text-text-secondary dark:text-dark-text">
                {online}/{total} services operational
              </p>
            </div>
          </div>
        )}
      </div>

      <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
        {services.map((service, index) => (
          <ServiceCard key={service.id ?? index} service={service} />
        ))}
      </div>
    </div>
  );
}
