import { describe, expect, it } from 'vitest';
import { latestOnly } from './latest.js';

describe('latestOnly', () => {
  it('keeps only the newest call current, whatever order the replies come in', () => {
    const latest = latestOnly();
    const first = latest.begin();
    expect(first()).toBe(true);
    const second = latest.begin();
    const third = latest.begin();
    // Replies arriving as third, first, second: only the third one counts.
    expect([third(), first(), second()]).toEqual([true, false, false]);
    const fourth = latest.begin();
    expect([third(), fourth()]).toEqual([false, true]);
  });

  it('counts separately for separate lists', () => {
    const a = latestOnly();
    const b = latestOnly();
    const a1 = a.begin();
    b.begin();
    expect(a1()).toBe(true);
  });
});
