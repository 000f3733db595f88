import AgentsScreen from './AgentsScreen.jsx';

export default {
  paths: ['/agents'],
  title: 'Agents',
  sidebar: { label: 'Agents', icon: 'Users' },
  component: AgentsScreen,
};
