// Figures of the dashboard cards: counts as plain numbers, the debt in whole US dollars.
import { failureOrFixed } from '../../ui/messages.js';

export const LOAD_FAILED = 'Failed to load dashboard data';

export const EMPTY_STATS = { total_debtors: 0, total_debt: 0, total_actions: 0 };

const dollars = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  minimumFractionDigits: 0,
  maximumFractionDigits: 0,
});

/** A count without grouping: 12345 stays "12345". */
export function formatCount(n) {
  return String(n);
}

/** The debt to the nearest whole dollar (halves away from zero), grouped: 1234.5 gives "$1,235". */
export function formatDebt(amount) {
  return dollars.format(amount);
}

/** What the error view shows for a failed load: an error object's message, else the fixed text. */
export function loadFailureText(failure) {
  return failureOrFixed(failure, LOAD_FAILED);
}

/** The three cards in their order: title, value text, subtitle, icon, colours and target path. */
export function dashboardCards(stats) {
  return [
    {
      title: 'Total Debtors',
      value: formatCount(stats.total_debtors),
      subtitle: 'Active debtors',
      icon: 'Users',
      tile: 'var(--color-accent-tint-icon)',
      iconColour: 'var(--color-accent)',
      to: '/collections',
    },
    {
      title: 'Total Debt',
      value: formatDebt(stats.total_debt),
      subtitle: 'Outstanding balance',
      icon: 'DollarSign',
      tile: 'var(--color-success-tint)',
      iconColour: 'var(--color-success)',
      to: '/collections',
    },
    {
      title: 'Total Actions',
      value: formatCount(stats.total_actions),
      subtitle: 'Recent activity',
      icon: 'Activity',
      tile: 'var(--color-warning-tint)',
      iconColour: 'var(--color-warning)',
      to: '/audit',
    },
  ];
}
