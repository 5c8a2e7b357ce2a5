export { TagsPage as default } from '../tags/TagsPage'
