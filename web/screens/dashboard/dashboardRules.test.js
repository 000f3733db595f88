import { describe, expect, it } from 'vitest';
import { dashboardCards, formatCount, formatDebt, loadFailureText } from './dashboardRules.js';

describe('formatDebt', () => {
  it.each([
    [0, '$0'],
    [0.4, '$0'],
    [0.5, '$1'],
    [1234.5, '$1,235'],
    [999.5, '$1,000'],
    [1234567.89, '$1,234,568'],
    [-12.5, '-$13'],
    [-1234.4, '-$1,234'],
    [2.5, '$3'],
  ])('%d is shown as %s', (amount, text) => {
    expect(formatDebt(amount)).toBe(text);
  });
});

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [12345, '12345'],
    [1000000, '1000000'],
  ])('%d is shown as %s', (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe('dashboardCards', () => {
  it('lists the three cards in order with their values and targets', () => {
    const cards = dashboardCards({ total_debtors: 12345, total_debt: 1234.5, total_actions: 7 });
    expect(cards.map((c) => [c.title, c.value, c.subtitle, c.to])).toEqual([
      ['Total Debtors', '12345', 'Active debtors', '/collections'],
      ['Total Debt', '$1,235', 'Outstanding balance', '/collections'],
      ['Total Actions', '7', 'Recent activity', '/audit'],
    ]);
  });
});

describe('loadFailureText', () => {
  it.each([
    ['Database not unlocked', 'Failed to load dashboard data'],
    ['No organization ID found', 'Failed to load dashboard data'],
    [new Error('Native bridge gone'), 'Native bridge gone'],
    [new Error(''), 'Failed to load dashboard data'],
    [undefined, 'Failed to load dashboard data'],
  ])('%j shows %j', (failure, text) => {
    expect(loadFailureText(failure)).toBe(text);
  });
});
