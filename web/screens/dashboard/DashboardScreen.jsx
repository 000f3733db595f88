import { Activity, ArrowRight, DollarSign, Users } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { localData } from '../../bridge/index.js';
import { useMounted } from '../../ui/hooks.js';
import { Card, FailureBanner, PageHead, Spinner } from '../../ui/primitives.jsx';
import { EMPTY_STATS, dashboardCards, loadFailureText } from './dashboardRules.js';

const ICONS = { Users, DollarSign, Activity };

function StatCard({ card }) {
  const navigate = useNavigate();
  const Icon = ICONS[card.icon];
  return (
    <Card
      tone="tile"
      role="link"
      tabIndex={0}
      data-testid="dashboard-card"
      onClick={() => navigate(card.to)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') navigate(card.to);
      }}
      className={
        'p-card-padding cursor-pointer shadow-card [transition:all_0.2s] ' +
        'hover:border-accent hover:shadow-card-hover hover:-translate-y-0.5'
      }
    >
      <div className="flex justify-between items-start">
        <div>
          <p className="text-card-title text-text-muted mb-2">{card.title}</p>
          <p data-testid="dashboard-value" className="text-card-value font-bold text-text-strong mb-1">
            {card.value}
          </p>
          <p className="text-label-sm text-text-dim">{card.subtitle}</p>
        </div>
        <div
          data-testid="dashboard-tile"
          className="w-12 h-12 rounded-icon-container flex items-center justify-center"
          style={{ background: card.tile }}
        >
          <Icon size={24} style={{ color: card.iconColour }} />
        </div>
      </div>
      <div className="flex items-center gap-1 mt-3 text-label-sm text-accent opacity-60">
        Click to view details <ArrowRight size={12} />
      </div>
    </Card>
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
      <div className="flex flex-col items-center justify-center h-[400px]">
        <Spinner />
        <p className="mt-4 text-text-muted">Loading dashboard...</p>
      </div>
    );
  }

  if (error) return <FailureBanner message={error} onRetry={load} />;

  return (
    <div className="max-w-[1200px] mx-auto">
      <PageHead title="Dashboard" subtitle="Overview of your collections performance" className="mb-6" />
      <div className="grid grid-cols-[repeat(auto-fit,minmax(200px,1fr))] gap-grid-gap">
        {dashboardCards(stats).map((card) => (
          <StatCard key={card.title} card={card} />
        ))}
      </div>
    </div>
  );
}
