import SupportScreen from './SupportScreen.jsx';

export default {
  paths: ['/support'],
  title: 'Support',
  sidebar: { label: 'Support', icon: 'LifeBuoy' },
  component: SupportScreen,
};
