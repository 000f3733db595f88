// The plain white button of the My Requests list and a request's detail.
export const PLAIN_BUTTON =
  'inline-flex items-center gap-gap-xs py-2 px-[14px] rounded-button border border-border bg-bg-card text-text-normal text-body cursor-pointer';
