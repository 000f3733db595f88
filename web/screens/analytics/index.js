import AnalyticsScreen from './AnalyticsScreen.jsx';

export default {
  paths: ['/analytics'],
  title: 'Analytics',
  sidebar: { label: 'Analytics', icon: 'ChartColumn' },
  component: AnalyticsScreen,
};
