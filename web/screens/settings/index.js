import SettingsScreen from './SettingsScreen.jsx';

export default {
  paths: ['/settings'],
  title: 'Settings',
  sidebar: { label: 'Settings', icon: 'Settings' },
  component: SettingsScreen,
};
