/*
 * Picks the rules that apply at given boolean states: it walks the policy's conditionals, computes
 * each expression on a small stack and hands the entries of the chosen branch to the caller's
 * callback. The policy is only read and nothing is kept between calls, so the caller supplies the
 * states each time.
 */
#include "policy/conditional.h"

#include <sepol/policydb/conditional.h>
#include <sepol/policydb/policydb.h>

/* The expression's value at the states: 1 or 0, or -1 when it cannot be
 * evaluated. The expression is in reverse Polish notation, at most
 * COND_EXPR_MAXDEPTH deep, as the kernel evaluates it. */
static int evaluate(const cond_expr_t* expr, const unsigned char* states, size_t count)
{
    int stack[COND_EXPR_MAXDEPTH];
    int top = -1;
    for (const cond_expr_t* e = expr; e; e = e->next) {
        switch (e->expr_type) {
        case COND_BOOL:
            /* Boolean values start at 1: value 3 reads states[2] and needs a count of at least 3.
               The depth is tested before the push, which would otherwise write past the stack. */
            if (top == COND_EXPR_MAXDEPTH - 1 || e->bool == 0 || e->bool > count)
                return -1;
            stack[++top] = states[e->bool - 1] ? 1 : 0;
            break;
        case COND_NOT:
            if (top < 0)
                return -1;
            stack[top] = !stack[top];
            break;
        case COND_OR:
        case COND_AND:
        case COND_XOR:
        case COND_EQ:
        case COND_NEQ: {
            if (top < 1)
                return -1;
            /* The right operand is on top. Both are 0 or 1, so ^ serves XOR and NEQ alike. */
            const int b = stack[top--];
            const int a = stack[top];
            stack[top] = e->expr_type == COND_OR    ? (a | b)
                         : e->expr_type == COND_AND ? (a & b)
                         : e->expr_type == COND_EQ  ? (a == b)
                                                    : (a ^ b);
            break;
        }
        default:
            return -1;
        }
    }
    /* An empty expression leaves top at -1, leftover operands leave it above 0; neither has a
       value. */
    return top == 0 ? stack[0] : -1;
}

size_t quorlin_cond_in_force(const struct policydb* db, const unsigned char* states, size_t count,
                             void (*fn)(const struct avtab_node* node, void* arg), void* arg)
{
    size_t unreadable = 0;
    for (const cond_node_t* c = db->cond_list; c; c = c->next) {
        const int value = evaluate(c->expr, states, count);
        if (value < 0) {
            ++unreadable;
            continue;
        }
        for (const cond_av_list_t* l = value ? c->true_list : c->false_list; l; l = l->next)
            fn(l->node, arg);
    }
    return unreadable;
}

size_t quorlin_cond_count(const struct policydb* db)
{
    size_t n = 0;
    for (const cond_node_t* c = db->cond_list; c; c = c->next)
        ++n;
    return n;
}
