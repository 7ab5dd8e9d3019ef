// Test module whose failing load leaves its character device registered.
#include "kernel.h"

static struct file_operations fops;

int init_module(void)
{
    register_chrdev(201, "failleak", &fops);
    return -1;
}

void cleanup_module(void) {}
