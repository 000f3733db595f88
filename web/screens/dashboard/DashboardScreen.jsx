import { Activity, ArrowRight, DollarSign, Users } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { localData } from '../../bridge/index.js';
import { useMounted } from '../../ui/hooks.js';
import { EMPTY_STATS, dashboardCards, loadFailureText } from './dashboardRules.js';

const ICONS = { Users, DollarSign, Activity };

const C = {
  accent: 'var(--color-accent)',
  card: 'var(--color-bg-card)',
  line: 'var(--color-border)',
  strong: 'var(--color-text-strong)',
  muted: 'var(--color-text-muted)',
  dim: 'var(--color-text-dim)',
  track: 'var(--color-bg-subtle)',
  danger: 'var(--color-danger)',
  dangerTint: 'var(--color-danger-tint)',
  dangerBorder: 'var(--color-danger-border)',
};

function StatCard({ card }) {
  const navigate = useNavigate();
  const [hover, setHover] = useState(false);
  const Icon = ICONS[card.icon];
  return (
    <div
      role="link"
      tabIndex={0}
      data-testid="dashboard-card"
      onClick={() => navigate(card.to)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') navigate(card.to);
      }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        background: C.card,
        border: `1px solid ${hover ? C.accent : C.line}`,
        borderRadius: 12,
        padding: 20,
        cursor: 'pointer',
        boxShadow: hover ? 'var(--shadow-card-hover)' : 'var(--shadow-card)',
        transform: hover ? 'translateY(-2px)' : 'none',
        transition: 'all 0.2s',
      }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start' }}>
        <div>
          <p style={{ fontSize: 14, color: C.muted, marginBottom: 8 }}>{card.title}</p>
          <p data-testid="dashboard-value" style={{ fontSize: 24, fontWeight: 700, color: C.strong, marginBottom: 4 }}>
            {card.value}
          </p>
          <p style={{ fontSize: 12, color: C.dim }}>{card.subtitle}</p>
        </div>
        <div
          data-testid="dashboard-tile"
          style={{
            width: 48,
            height: 48,
            borderRadius: 12,
            background: card.tile,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          <Icon size={24} style={{ color: card.iconColour }} />
        </div>
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 4, marginTop: 12, fontSize: 12, color: C.accent, opacity: 0.6 }}>
        Click to view details <ArrowRight size={12} />
      </div>
    </div>
  );
}

export default function DashboardScreen() {
  const [stats, setStats] = useState(EMPTY_STATS);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const mounted = useMounted();
  // Only the answer of the newest load is shown (a Retry may overtake an earlier load).
  const latest = useRef(0);

  const load = useCallback(async () => {
    const call = ++latest.current;
    setLoading(true);
    setError('');
    try {
      const answer = await localData.getDashboardStats();
      if (mounted.current && call === latest.current) {
        setStats({ total_debtors: answer.total_debtors, total_debt: answer.total_debt, total_actions: answer.total_actions });
      }
    } catch (failure) {
      console.error('Error fetching dashboard stats:', failure);
      if (mounted.current && call === latest.current) setError(loadFailureText(failure));
    } finally {
      if (mounted.current && call === latest.current) setLoading(false);
    }
  }, [mounted]);

  useEffect(() => {
    load();
  }, [load]);

  if (loading) {
    return (
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', height: 400 }}>
        <div
          className="animate-spin"
          role="status"
          aria-label="Loading"
          style={{ width: 40, height: 40, borderRadius: '50%', border: `4px solid ${C.track}`, borderTopColor: C.accent }}
        />
        <p style={{ marginTop: 16, color: C.muted }}>Loading dashboard...</p>
      </div>
    );
  }

  if (error) {
    return (
      <div
        role="alert"
        style={{ padding: 20, color: C.danger, background: C.dangerTint, border: `1px solid ${C.dangerBorder}`, borderRadius: 8 }}
      >
        {error}{' '}
        <button type="button" onClick={load} style={{ color: C.danger, textDecoration: 'underline', background: 'none', border: 'none' }}>
          Retry
        </button>
      </div>
    );
  }

  return (
    <div style={{ maxWidth: 1200, margin: '0 auto' }}>
      <h1 style={{ fontSize: 28, fontWeight: 600, color: C.strong, marginBottom: 8 }}>Dashboard</h1>
      <p style={{ color: C.muted, marginBottom: 24 }}>Overview of your collections performance</p>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(200px, 1fr))', gap: 16 }}>
        {dashboardCards(stats).map((card) => (
          <StatCard key={card.title} card={card} />
        ))}
      </div>
    </div>
  );
}
