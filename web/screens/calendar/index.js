import CalendarScreen from './CalendarScreen.jsx';

export default {
  paths: ['/calendar'],
  title: 'Calendar',
  sidebar: { label: 'Calendar', icon: 'Calendar' },
  component: CalendarScreen,
};
