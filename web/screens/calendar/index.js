import CalendarRoute from './CalendarRoute.jsx';

export default {
  paths: ['/calendar'],
  title: 'Calendar',
  sidebar: { label: 'Calendar', icon: 'Calendar' },
  component: CalendarRoute,
};
