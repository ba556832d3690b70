just text
no configurations
