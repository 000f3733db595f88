import StatusScreen from './StatusScreen.jsx';

export default {
  paths: ['/status'],
  title: 'QUILD Status',
  sidebar: { label: 'QUILD Status', icon: 'Activity' },
  component: StatusScreen,
};
